// A bitmap button: a push button showing its caption with a 16 x 16 picture below it,
// the picture's own disabled image when disabled, and the caption never shortened.
#pragma once

#include <QPushButton>

class TBitBtn : public QPushButton {
public:
    explicit TBitBtn(QWidget* parent = nullptr);

    // Where the caption and the picture are drawn, for the current size and font.
    QRect CaptionRect() const;
    QRect GlyphRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int GLYPH = 16;
    static constexpr int SPACING = 2;
    int GroupTop() const;
};
