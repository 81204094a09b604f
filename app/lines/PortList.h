// The port box: the machine's ports, read again each time its list opens, so that an
// adapter plugged in after start is there. Each entry shows the device and what it is;
// picking one puts the device's name in the box, and any typed name works too. The list is
// as wide as its longest entry, however narrow the box; a path longer than the box shows
// its end, and the whole of it as the tool tip.
#pragma once

#include <QComboBox>

class TPortList : public QComboBox {
    Q_OBJECT

public:
    explicit TPortList(QWidget* parent = nullptr);

    // Reads the machine's ports into the list; the box's text stays as it is and no entry
    // is chosen.
    void Refresh();

    // However the list is asked for (mouse, F4, Alt+Down), it shows the machine as it is now.
    void showPopup() override;
};
