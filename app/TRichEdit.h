// The reply box: a plain-text edit box the window writes replies into and the operator may
// type into. Appending costs the same whatever the box holds up to MAX_TEXT_LENGTH; beyond
// it the oldest text is dropped.
#pragma once

#include <QPlainTextEdit>

class TRichEdit : public QPlainTextEdit {
public:
    // Characters kept. Qt lays out a paragraph as a whole and the replies form one long
    // paragraph, so each append costs in proportion to this bound; 64 Ki keeps that to
    // milliseconds (bench/replybox_bench.cpp).
    static constexpr qsizetype MAX_TEXT_LENGTH = 65536;

    explicit TRichEdit(QWidget* parent = nullptr);

    // Line breaks read as "\n".
    QString Text() const;
    void SetText(const QString& text);
    // Same text as SetText(Text() + text), without reading or rewriting what is there.
    void AppendText(const QString& text);

private:
    void DropOldest(class QTextCursor& cursor);
};
