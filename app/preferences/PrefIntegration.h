#pragma once

#include <QCheckBox>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace lv {

struct SharedRowState;

// The two word-processor integrations of this computer: Pages (and whether its
// helper may start the application) and the Word add-in's server.
class PrefIntegration : public QWidget {
    Q_OBJECT
public:
    explicit PrefIntegration(QWidget* parent = nullptr);

    QCheckBox* pagesBox() const { return pages_; }
    QCheckBox* wordBox() const { return word_; }
    QWidget* pagesPart() const { return pagesPart_; }
    QWidget* wordPart() const { return wordPart_; }
    QWidget* pluginHint() const { return pluginHint_; }
    QWidget* caHint() const { return caHint_; }
    bool pagesRecheckRunning() const { return pagesTimer_.isActive(); }
    bool caRecheckRunning() const { return caTimer_.isActive(); }

    // On at once; off only after the user confirms.
    void setCitationForPages(bool on);

private:
    void refresh();

    QCheckBox* pages_;
    QCheckBox* word_;
    QWidget* pagesPart_;
    QWidget* wordPart_;
    QWidget* pluginHint_;
    QWidget* caHint_;
    bool pluginInstalled_ = false;
    bool caTrusted_ = false;
    QTimer pagesTimer_;
    QTimer caTimer_;
};

} // namespace lv
