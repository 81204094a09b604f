// TForm1's controls under their described names, with the geometry and looks that place
// them: the form's layout, apart from its behaviour.
#pragma once

#include "app/lines/PortList.h"

#include <initializer_list>

class QCheckBox;
class QColor;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMainWindow;
class QPushButton;
class QStatusBar;
class QWidget;
class TBitBtn;
class TRichEdit;
class TShape;
class TStringGrid;

class TForm1Ui {
public:
    // Toolbar.
    QFrame* ToolBar1;
    TBitBtn* btnOpen;
    TBitBtn* btnClose;
    TBitBtn* openf;
    TBitBtn* savef;
    TBitBtn* CloseB;
    QGroupBox* GroupBox3;
    TPortList* ComboBox1;
    QGroupBox* GroupBox2;
    TShape* Shape1;
    QGroupBox* GroupBox4;
    QLabel* Label3;
    QLabel* Label4;
    // Command panel.
    QFrame* Panel1;
    QLabel* Label1;
    QComboBox* edtCommand;
    QPushButton* btnRun;
    QCheckBox* CheckBox2;
    QCheckBox* CheckBox1;
    QGroupBox* GroupBox1;
    QLabel* Label2;
    TRichEdit* edtresp;
    // Command area and status bar.
    QGroupBox* GroupBox5;
    TStringGrid* StringGrid1;
    QStatusBar* StatusBar1;
    QLabel* StatusBar1Panel0;
    QLabel* StatusBar1Panel1;
    // Shown once the reply box has had to let its oldest text go: how much.
    QLabel* ReplyDroppedNotice;

    // Builds every control above into `form`, at its laid-out size and place.
    void SetupUi(QMainWindow* form);
    // The status bar, whole and in order: the two described panels at the left, then at the
    // right end the reply box's notice and, in this order, the additions' widgets.
    void SetupStatusBar(std::initializer_list<QWidget*> additions);
    // The layout's size is the outer size: once the system has added its frame, the form
    // gives it room.
    void FitFrame(QMainWindow* form);

private:
    void BuildToolBar(QWidget* client, const QColor& plain);
    void BuildPanel(QWidget* client);
    void BuildCommandArea(QWidget* client);
    void BuildStatusBar(QMainWindow* form);
};
