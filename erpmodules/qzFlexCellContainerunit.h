// tqzFlexCell_Container: formats spreadsheet cells by short keywords. It holds a spreadsheet
// file object (XLS, freed with the holder) and the format record being edited; SetFormat
// changes one attribute of a cell's format, adds the format to the file's list (an equal format
// shares its index) and applies it to the cell. The report container keeps a list of these
// holders for report scripts; the spreadsheet adapter uses one for SetCellFormat.
#pragma once

#include "platform/rtl/component.h"
#include "platform/workbook/excel_file.h"

#include <QPointer>

class tqzFlexCell_Container : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(qz::workbook::ExcelFile* XLS READ XLS WRITE setXLS)
    Q_PROPERTY(qint64 XF READ XF)

public:
    // No file, format index 0.
    explicit tqzFlexCell_Container(qz::rtl::Component* AOwner = nullptr);
    ~tqzFlexCell_Container() override;

    qz::workbook::ExcelFile* XLS() const { return fXLS.data(); }
    // The holder frees this file object when it is freed itself.
    void setXLS(qz::workbook::ExcelFile* vxls) { fXLS = vxls; }
    // Lets go of the file object without freeing it.
    qz::workbook::ExcelFile* releaseXLS();
    // The format index last applied.
    qint64 XF() const { return fXF; }

    // Keywords (exact, lower case): font, color, fontsize, fillbg, wraptext, halign, valign,
    // format, fontstyle (flags +b -b +i -i +so -so +ss -ss -u +us +ud). Another keyword changes
    // nothing but still applies the cell's format. Without a file nothing happens.
    void SetFormat(qint64 vrow, qint64 vcol, const QString& vtype, const qz::rtl::Variant& vValue);

private:
    QPointer<qz::workbook::ExcelFile> fXLS;
    qint64 fXF = 0;
    qz::workbook::CellFormat fXFormat;
};
