// The preview window of reports: the pages one at a time, a zoom box ("100%", "Seitenbreite"
// fits the width), page keys (Page Up/Down, Home, End) and buttons, and printing through the
// print dialog.
#pragma once

#include "platform/report/report_engine.h"

#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QScrollArea;

namespace qz::report {

class Report;

class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    PreviewWindow(Report* vreport, RenderedDocument vdoc, QWidget* parent = nullptr);
    ~PreviewWindow() override;

    QComboBox* zoomBox() const { return zoom_; }
    int currentPage() const { return page_; } // from 0
    int pageCount() const { return int(doc_.pages.size()); }
    void setPage(int vpage);
    void setZoomPercent(int vpercent);
    int zoomPercent() const { return percent_; }
    const RenderedDocument& document() const { return doc_; }
    // Runs the event loop until the window closes.
    void waitClosed();
    // Shows the print dialog and prints every page to the printer chosen there.
    void printThroughDialog();

    std::function<void(PreviewWindow*)> OnShow;
    std::function<void(PreviewWindow*)> OnClose;

Q_SIGNALS:
    void closed();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void refresh();

    Report* report_;
    RenderedDocument doc_;
    QComboBox* zoom_;
    QLabel* pageLabel_;
    QLabel* view_;
    QScrollArea* scroll_;
    int page_ = 0;
    int percent_ = 100;
};

} // namespace qz::report
