// The port box's list, read again from the machine each time the operator opens it, so
// that an adapter plugged in after start is there. Each entry shows the device and what it
// is; picking one puts the device's name in the box, and a typed name works as before.
// The list is as wide as its longest entry, however narrow the box.
#pragma once

#include <QObject>

class QComboBox;

class TPortList : public QObject {
    Q_OBJECT

public:
    // Attaches to `box` (the window's port box), which keeps its class and its size.
    explicit TPortList(QComboBox* box);

    // Reads the machine's ports into the list; the box's text stays as it is.
    void Refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QComboBox* box_;
};
