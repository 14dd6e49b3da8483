// Switching the theme with 1,000 registered widgets, beside the same colour settings
// in a plain loop (bare, and after the same application palette change), and the
// switch alone with 1,000 widgets that registered nothing.
#include "app/themes/InterfaceThemes.h"
#include "app/themes/LightTheme.h"
#include "app/themes/LvTheme.h"
#include "lib/prefs/UIThemeUser.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using lv::UIThemeManager;

constexpr int widgetCount = 1000;

// Keeps the colour it draws with and asks for a repaint, as themed views do.
class ThemedWidget : public QWidget {
public:
    using QWidget::QWidget;
    void setColor(const QColor& color) {
        color_ = color;
        update();
    }

private:
    QColor color_;
};

struct Window {
    QWidget top;
    std::vector<ThemedWidget*> widgets;

    explicit Window(bool registered) {
        top.resize(800, 600);
        for (int i = 0; i < widgetCount; ++i) {
            auto* widget = new ThemedWidget(&top);
            widget->setGeometry((i % 40) * 20, (i / 40) * 20, 18, 18);
            widgets.push_back(widget);
            if (registered) {
                lv::useUITheme<lv::LvTheme>(widget, [](ThemedWidget* self, const lv::LvTheme& theme) {
                    self->setColor(theme.library().table.bg);
                });
            }
        }
        top.show();
        QApplication::processEvents();
    }
};

void switchBack(UIThemeManager& manager) {
    manager.setAppearance(UIThemeManager::Appearance::light);
    QApplication::processEvents(); // paint what the switch scheduled
}

void BM_SwitchLightToDark1000Widgets(benchmark::State& state) {
    UIThemeManager& manager = UIThemeManager::shared();
    Window window(true);
    for (auto _ : state) {
        manager.setAppearance(UIThemeManager::Appearance::dark);
        state.PauseTiming();
        switchBack(manager);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SwitchLightToDark1000Widgets)->Unit(benchmark::kMillisecond);

void BM_PlainLoop1000ColourSettings(benchmark::State& state) {
    Window window(false);
    const lv::LvTheme& theme = lv::LightTheme::shared();
    for (auto _ : state) {
        for (ThemedWidget* widget : window.widgets) {
            widget->setColor(theme.library().table.bg);
        }
        state.PauseTiming();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlainLoop1000ColourSettings)->Unit(benchmark::kMillisecond);

// The manager's own part: palette, settings write and signal, with 1,000 plain widgets shown.
void BM_SwitchLightToDark1000PlainWidgets(benchmark::State& state) {
    UIThemeManager& manager = UIThemeManager::shared();
    Window window(false);
    for (auto _ : state) {
        manager.setAppearance(UIThemeManager::Appearance::dark);
        state.PauseTiming();
        switchBack(manager);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SwitchLightToDark1000PlainWidgets)->Unit(benchmark::kMillisecond);

// The loop after the palette change that every switch makes.
void BM_PaletteThenLoop(benchmark::State& state) {
    Window window(false);
    const lv::LvTheme& theme = lv::LightTheme::shared();
    for (auto _ : state) {
        lv::applyApplicationAppearance(true);
        for (ThemedWidget* widget : window.widgets) {
            widget->setColor(theme.library().table.bg);
        }
        state.PauseTiming();
        lv::applyApplicationAppearance(false);
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PaletteThenLoop)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    QApplication app(argc, argv);
    lv::setupInterfaceThemes(nullptr);
    UIThemeManager::shared().setAppearance(UIThemeManager::Appearance::light);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    UIThemeManager::shared().waitForSettingsWrites(); // before the settings folder goes
    return 0;
}
