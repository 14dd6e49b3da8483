// The interface kit against Qt's own widgets: a keystroke in LvTextField, table
// pages painted with the row view's selection, the conversion of a large file
// drop, and one busy-ring frame.
#include "app/component/cocoa/GenericTableRowDelegate.h"
#include "app/component/cocoa/LvTextField.h"
#include "app/component/declarative/EnhancedDropTarget.h"
#include "app/component/declarative/Spinner.h"
#include "app/themes/InterfaceThemes.h"
#include "lib/prefs/UIThemeManager.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace lv;

// One key typed, then the field painted as the next frame would.
void typeAndPaint(QLineEdit* field, benchmark::State& state) {
    field->resize(240, field->sizeHint().height() > 0 ? field->sizeHint().height() : 24);
    field->show();
    QImage frame(field->size(), QImage::Format_ARGB32_Premultiplied);
    int n = 0;
    for (auto _ : state) {
        if (++n % 60 == 0)
            field->clear();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(field, &press);
        frame.fill(Qt::white);
        field->render(&frame, QPoint(), QRegion(), QWidget::RenderFlags());
    }
}

void BM_KeystrokeLvTextField(benchmark::State& state) {
    LvTextField field;
    field.setPadding(QMarginsF(8, 4, 8, 4));
    field.setBorderRadius(6);
    field.setBackgroundColor(QColor(0xee, 0xee, 0xee));
    field.setPlaceholder(AttributedText{QStringLiteral("Filter"), QApplication::font(), Qt::gray});
    field.setFocus();
    typeAndPaint(&field, state);
}
BENCHMARK(BM_KeystrokeLvTextField)->Unit(benchmark::kMicrosecond);

void BM_KeystrokeQLineEdit(benchmark::State& state) {
    QLineEdit field;
    field.setPlaceholderText(QStringLiteral("Filter"));
    field.setFocus();
    typeAndPaint(&field, state);
}
BENCHMARK(BM_KeystrokeQLineEdit)->Unit(benchmark::kMicrosecond);

class Rows final : public QAbstractTableModel {
public:
    int rowCount(const QModelIndex& = {}) const override { return 100000; }
    int columnCount(const QModelIndex& = {}) const override { return 4; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        return QStringLiteral("Item %1 / %2").arg(index.row()).arg(index.column());
    }
};

// One page further down (from the top again at the end), then painted. Every
// row is selected (one range, cheap to look up), so every cell paints a selection.
void scrollPages(QTableView* table, benchmark::State& state) {
    Rows rows;
    table->setModel(&rows);
    table->resize(800, 600);
    table->show();
    table->selectAll();
    QScrollBar* bar = table->verticalScrollBar();
    QImage frame(table->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        table->viewport()->render(&frame, QPoint(), QRegion(), QWidget::RenderFlags());
    }
}

void BM_PageRowView(benchmark::State& state) {
    QTableView table;
    table.setItemDelegate(new GenericTableRowDelegate(&table));
    scrollPages(&table, state);
}
BENCHMARK(BM_PageRowView)->Unit(benchmark::kMicrosecond);

void BM_PageQtPainting(benchmark::State& state) {
    QTableView table;
    scrollPages(&table, state);
}
BENCHMARK(BM_PageQtPainting)->Unit(benchmark::kMicrosecond);

// As another program's drag arrives: the address list as bytes, parsed on reading.
std::unique_ptr<QMimeData> fileDrop() {
    auto mime = std::make_unique<QMimeData>();
    QByteArray list;
    for (int i = 0; i < 5000; ++i)
        list += QUrl::fromLocalFile(QStringLiteral("/home/reader/Papers/2024/paper number %1.pdf").arg(i)).toEncoded() +
                "\r\n";
    mime->setData(QStringLiteral("text/uri-list"), list);
    return mime;
}

void BM_DropRecords5000Files(benchmark::State& state) {
    const auto mime = fileDrop();
    for (auto _ : state)
        benchmark::DoNotOptimize(EnhancedDropTarget::records(mime.get()));
}
BENCHMARK(BM_DropRecords5000Files)->Unit(benchmark::kMillisecond);

void BM_MimeUrls5000Files(benchmark::State& state) {
    const auto mime = fileDrop();
    for (auto _ : state)
        benchmark::DoNotOptimize(mime->urls());
}
BENCHMARK(BM_MimeUrls5000Files)->Unit(benchmark::kMillisecond);

void BM_SpinnerFrame(benchmark::State& state) {
    Spinner spinner(std::nullopt, 2);
    spinner.resize(24, 24);
    QImage frame(24, 24, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        spinner.tick();
        frame.fill(Qt::transparent);
        spinner.render(&frame, QPoint(), QRegion(), QWidget::RenderFlags());
    }
}
BENCHMARK(BM_SpinnerFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    QApplication app(argc, argv);
    lv::setupInterfaceThemes(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    lv::UIThemeManager::shared().waitForSettingsWrites();
    return 0;
}
