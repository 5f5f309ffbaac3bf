// The drop-down edit of the lookup boxes: a line edit with a list of items below it that the
// box fills itself (a QCompleter over a model of ours, never filtered by Qt), a current item
// (the one highlighted in the open list), a number of drop-down rows, a character case and an
// update bracket for the items.
//
// LookupView is what the boxes' logic sees of such an edit, so that the logic runs (and is
// tested) without a window: LookupViewState keeps the same state in plain members, LookupEdit
// is the widget. The widget reports key releases with the Windows system's virtual-key codes
// (virtual_key.h) and typed characters as they are, Enter as character 13 and Escape as 27; a
// key-press handler that sets the key to 0 swallows it.
//
// A list opened while the user types has no current item until the user moves to one (an arrow
// key, the mouse pointing at a row), and typing takes the current item away again: a row the
// user did not choose is never taken for the typed text.
#pragma once

#include "platform/ui/virtual_key.h"

#include <QLineEdit>
#include <QStringList>
#include <functional>

class QCompleter;
class QStringListModel;

namespace qz::ui {

// Character case in the platform's order.
enum class CharCase { Normal = 0, UpperCase = 1, LowerCase = 2 };
QString applyCharCase(const QString& vtext, CharCase vcase);

// Shift state of a key event (ssShift, ssAlt, ssCtrl as bits).
enum ShiftState : int { ssShift = 1, ssAlt = 2, ssCtrl = 4 };

class LookupView {
public:
    virtual ~LookupView() = default;

    virtual QString text() const = 0;
    // The text in the view's character case.
    virtual void setText(const QString& vtext) = 0;
    // 0-based start and length of the selection in the text (length 0: none).
    virtual int selStart() const = 0;
    virtual int selLength() const = 0;
    virtual void clearSelection() = 0;

    virtual const QStringList& items() const = 0;
    // Inside an update bracket the list shows the new items only at the bracket's end.
    virtual void setItems(const QStringList& vitems) = 0;
    virtual void beginUpdate() = 0;
    virtual void endUpdate() = 0;
    // The highlighted item of the open list; -1 when none.
    virtual int itemIndex() const = 0;
    virtual bool droppedDown() const = 0;
    virtual void closeUp() = 0;

    virtual CharCase charCase() const = 0;
    virtual void setCharCase(CharCase vcase) = 0;

    // The list's current item when the list is open and has one, else the text.
    QString currentItemOrText() const;
};

// The view's state without a window (what the logic's tests drive).
class LookupViewState : public LookupView {
public:
    QString text() const override { return fText; }
    void setText(const QString& vtext) override;
    int selStart() const override { return fSelStart; }
    int selLength() const override { return fSelLength; }
    void clearSelection() override { fSelLength = 0; }
    const QStringList& items() const override { return fItems; }
    void setItems(const QStringList& vitems) override;
    void beginUpdate() override { ++fUpdateCount; }
    void endUpdate() override { --fUpdateCount; }
    int itemIndex() const override { return fItemIndex; }
    bool droppedDown() const override { return fDroppedDown; }
    void closeUp() override {
        fDroppedDown = false;
        fItemIndex = -1;
    }
    CharCase charCase() const override { return fCharCase; }
    void setCharCase(CharCase vcase) override { fCharCase = vcase; }

    // What a person does.
    void type(const QString& vtext); // replaces the selection, caret after the text
    void select(int vstart, int vlength) {
        fSelStart = vstart;
        fSelLength = vlength;
    }
    void dropDown(int vitemIndex = -1) {
        fDroppedDown = true;
        fItemIndex = vitemIndex;
    }
    int updateCount() const { return fUpdateCount; }
    // Item lists set outside an update bracket (the logic always uses one).
    int unbracketedSets() const { return fUnbracketed; }

private:
    QString fText;
    int fSelStart = 0;
    int fSelLength = 0;
    QStringList fItems;
    int fItemIndex = -1;
    bool fDroppedDown = false;
    CharCase fCharCase = CharCase::Normal;
    int fUpdateCount = 0;
    int fUnbracketed = 0;
};

class LookupEdit : public QLineEdit, public LookupView {
    Q_OBJECT

public:
    explicit LookupEdit(QWidget* parent = nullptr);
    ~LookupEdit() override;

    QString text() const override { return QLineEdit::text(); }
    void setText(const QString& vtext) override;
    int selStart() const override;
    int selLength() const override;
    void clearSelection() override { deselect(); }
    const QStringList& items() const override { return fItems; }
    void setItems(const QStringList& vitems) override;
    void beginUpdate() override { ++fUpdateCount; }
    void endUpdate() override;
    int itemIndex() const override;
    bool droppedDown() const override;
    void closeUp() override;
    CharCase charCase() const override { return fCharCase; }
    void setCharCase(CharCase vcase) override;

    // Opens the list (when it has items) with the item highlighted (-1: none).
    void dropDown(int vitemIndex = -1);
    int dropDownRows() const { return fDropDownRows; }
    void setDropDownRows(int vrows);
    // The list is as wide as its widest item (at least as wide as the edit).
    bool dropDownAutoWidth() const { return fAutoWidth; }
    void setDropDownAutoWidth(bool von) { fAutoWidth = von; }
    bool dropDownSizeable() const { return fSizeable; }
    void setDropDownSizeable(bool von) { fSizeable = von; }
    // The list's window (for screenshots).
    QWidget* dropDownWindow() const;

    // Handlers; errors they raise are reported through the message hook, never passed to the
    // event loop.
    std::function<void(int& key, int shift)> OnKeyUp;
    std::function<void(QChar& key)> OnKeyPress;
    std::function<void()> OnEnter;
    std::function<void()> OnExit;
    // An item of the list was chosen.
    std::function<void()> OnCloseUp;
    // The user changed the text.
    std::function<void()> OnChange;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyItems();
    void keyUp(QKeyEvent* event);

    QStringList fItems;
    QStringListModel* fModel;
    QCompleter* fCompleter;
    CharCase fCharCase = CharCase::Normal;
    int fUpdateCount = 0;
    int fDropDownRows = 8;
    bool fAutoWidth = false;
    bool fSizeable = false;
};

} // namespace qz::ui
