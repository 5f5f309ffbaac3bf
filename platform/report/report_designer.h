// The report designer: what a user needs to change a template. Pages drawn to scale with their
// bands; elements selected with the mouse, moved and resized with the mouse or the arrow keys
// (Shift: resize); the properties of the selected element (text, pipeline and field, font,
// alignment, format, position, size) and band (height, group field); elements and bands added
// and deleted; page setup; preview; one-step undo. The File menu's Open, Save and Save As call
// the owner's handlers (files and database); window placement is kept in an INI file.
#pragma once

#include "platform/report/report_template.h"

#include <QMainWindow>
#include <functional>

class QAction;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QMenu;
class QCheckBox;

namespace qz::report {

class Report;
class DesignerCanvas;

class ReportDesigner : public QMainWindow {
    Q_OBJECT
public:
    explicit ReportDesigner(Report* vreport, QWidget* parent = nullptr);
    ~ReportDesigner() override;

    Report* report() const { return report_; }
    // The template being edited: the report's own, or a sub-report's.
    ReportTemplate* currentTemplate() const { return current_; }
    void setCurrentTemplate(ReportTemplate* vtemplate);
    bool editingMainReport() const;

    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* helpMenu() const { return helpMenu_; }
    // Standard entries: "Open", "Save", "SaveAs", "SaveSubreport", "LoadSubreport".
    QAction* action(const QString& vname) const;

    // Settings of the window (placement) in this INI file.
    void setIniFile(const QString& vfileName) { iniFile_ = vfileName; }
    QString iniFile() const { return iniFile_; }
    // Runs the event loop until the window closes.
    void showModalLoop();

    // Selection and editing (also for tests).
    int selectedBand() const { return band_; }
    int selectedElement() const { return element_; }
    void select(int vband, int velement);
    void moveSelected(double vdx, double vdy);
    void resizeSelected(double vdw, double vdh);
    void addElement(ElementKind vkind);
    void addBand(BandKind vkind);
    void deleteSelected();
    void setPageSetup(const PageSetup& vpage);
    bool undo();
    // Called before each change: keeps the state for one undo step.
    void remember();
    void refresh();
    // Shows the current template in a preview window.
    void preview();
    bool modified() const { return modified_; }
    void setModified(bool v) { modified_ = v; }

    std::function<void()> OnOpen, OnSave, OnSaveAs, OnSaveSubreport, OnLoadSubreport, OnFilemenuPopup;
    // Asked before closing with changes; aConfirm false keeps the window open.
    std::function<void(bool& aConfirm)> OnSaveQuery;

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void buildProperties();
    void showProperties();
    void applyProperties();
    Element* selected();

    Report* report_;
    ReportTemplate* current_;
    DesignerCanvas* canvas_;
    QMenu* fileMenu_;
    QMenu* helpMenu_;
    QString iniFile_;
    QByteArray undo_;
    bool modified_ = false;
    int band_ = -1;
    int element_ = -1;
    bool updating_ = false;
    QLineEdit* pText_ = nullptr;
    QLineEdit* pPipeline_ = nullptr;
    QLineEdit* pField_ = nullptr;
    QLineEdit* pFont_ = nullptr;
    QDoubleSpinBox* pFontSize_ = nullptr;
    QCheckBox* pBold_ = nullptr;
    QComboBox* pAlign_ = nullptr;
    QLineEdit* pFormat_ = nullptr;
    QDoubleSpinBox* pLeft_ = nullptr;
    QDoubleSpinBox* pTop_ = nullptr;
    QDoubleSpinBox* pWidth_ = nullptr;
    QDoubleSpinBox* pHeight_ = nullptr;
    QDoubleSpinBox* pBandHeight_ = nullptr;
    QLineEdit* pGroupField_ = nullptr;
};

} // namespace qz::report
