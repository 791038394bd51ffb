#pragma once

#include <QAccessibleWidget>

class QLineEdit;

// What a screen reader is told of every QLineEdit: the same as Qt's own line-edit interface
// (role, name, the value hidden in password modes, caret, selection, editing), except that the
// value's text attributes are one run over the whole value. Qt 6.4 answers every offset with an
// empty run, and a reader that builds the line from the runs then drops its last character.
// Qt's own interface is not exported, so this one speaks to QLineEdit's public API.
class LineEditAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit LineEditAccessible(QLineEdit* lineEdit);

    // The factory for QAccessible::installFactory. Install it once the application object
    // exists: Qt asks the factories installed last first, and QApplication installs its own.
    static QAccessibleInterface* create(const QString& className, QObject* object);

    QString text(QAccessible::Text textKind) const override;
    void setText(QAccessible::Text textKind, const QString& text) override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // The run of a character is [0, length); at the end of the value it is the last
    // character's run, and an empty value has the empty run [0, 0]. Offsets past either end
    // give [-1, -1]. -2 stands for the caret and -1 for the end, as Qt's text views read them.
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    void addSelection(int startOffset, int endOffset) override;
    int cursorPosition() const override;
    QRect characterRect(int offset) const override;
    int selectionCount() const override;
    int offsetAtPoint(const QPoint& point) const override;
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int* startOffset, int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int* startOffset, int* endOffset) const override;
    // Words and sentences are found without Qt 6.4's own search, which never returns at the
    // end of the text nor at the start of kana; a reader asks for them as the caret moves by
    // words. At the end there is no word: the empty text at [length, length].
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    void removeSelection(int selectionIndex) override;
    void setCursorPosition(int position) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int characterCount() const override;
    void scrollToSubstring(int startIndex, int endIndex) override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

private:
    QLineEdit* lineEdit() const;
    bool showsText() const;
    QString itemAt(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                   int* endOffset) const;
};
