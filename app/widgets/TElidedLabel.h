// A one-line label that shows as much of its text as fits, eliding at the side the caller
// chooses (for a port path the end matters most, so that side stays), and shows the whole
// text as its tool tip while it is shortened. text() stays the whole text, for screen
// readers.
#pragma once

#include <QLabel>

class TElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit TElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    // What is drawn for the current text, size and font.
    QString DisplayedText() const;
    bool Elided() const { return DisplayedText() != text(); }

    // Asks for no width of its own: a long text is shortened, it never widens the window.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    Qt::TextElideMode mode_;
};
