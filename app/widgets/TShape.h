// The status lamp: a circle with a fixed outline whose fill the exchange recolours.
#pragma once

#include <QColor>
#include <QWidget>

class TShape : public QWidget {
public:
    explicit TShape(QWidget* parent = nullptr);

    QColor BrushColor() const { return brushColor_; }
    // Paints the new fill at once, before the caller goes on.
    void SetBrushColor(const QColor& color);
    QColor PenColor() const { return penColor_; }
    void SetPenColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor brushColor_;
    QColor penColor_;
};
