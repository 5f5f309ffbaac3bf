// Unit QZLabel: tQZLabel, the system's label: transparent, font Tahoma, sized to its caption.
//
// Like every control of the foundation library it takes part in the owner tree: component()
// stands for the label among its owner's components (names, FindComponent), and the owner
// deletes the label with it. The Qt parent is separate.
#pragma once

#include <QLabel>

namespace qz::rtl {
class Component;
}
namespace qz::ui {
class FormComponent;
}

inline constexpr const char* kqzLabelVersion = "Norquell LABEL - Unicode Label";
inline constexpr const char* kqzLabelFontName = "Tahoma";

class tQZLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString qzVersion READ qzVersion)
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)
    Q_PROPERTY(QString Name READ Name WRITE setName)

public:
    explicit tQZLabel(qz::rtl::Component* AOwner = nullptr, QWidget* parent = nullptr);
    ~tQZLabel() override;

    qz::rtl::Component* component() const;
    qz::rtl::Component* Owner() const;
    QString Name() const;
    // Raises EComponentError for a duplicate or invalid name among the owner's components.
    void setName(const QString& vname);

    QString qzVersion() const { return QString::fromLatin1(kqzLabelVersion); }

    QString Caption() const { return text(); }
    // With AutoSize (the default) the label takes the size its caption needs.
    void setCaption(const QString& vcaption);
    bool AutoSize() const { return fAutoSize; }
    void setAutoSize(bool vautoSize);

private:
    qz::ui::FormComponent* fComponent = nullptr;
    bool fAutoSize = true;
};
