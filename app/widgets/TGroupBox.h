// A group box drawn the classic way: one etched frame whose top line runs through the
// middle of the title, the title on a gap of its own, the contents below the title. The
// style's own group box puts the frame below the title, where the layout's controls sit.
#pragma once

#include <QGroupBox>

class TGroupBox : public QGroupBox {
    Q_OBJECT

public:
    explicit TGroupBox(const QString& title, QWidget* parent = nullptr);

    // Where the title is drawn (its whole advance); empty without a title.
    QRect TitleRect() const;
    // The frame's outer edge.
    QRect FrameRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    static constexpr int TITLE_LEFT = 8;
    static constexpr int TITLE_GAP = 2;
    void KeepContentsBelowTitle();
};
