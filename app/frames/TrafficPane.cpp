/*
 * Builds the dock that shows the traffic log and its controls, and turns clicks and keys into
 * calls on TTraffic. State comes back the other way: the repeat, run and capture buttons are set
 * from signals, so they are right whoever started or stopped the work. Values the user picks go to
 * the settings as they change, and are read for a run or for repeating at the moment it starts.
 * The table paints its text through a delegate of its own and follows the newest line while it is
 * scrolled to the end.
 */
#include "app/frames/TrafficPane.h"

#include "app/files/UserSettings.h"
#include "app/frames/Traffic.h"
#include "app/frames/TrafficLogModel.h"
#include "app/widgets/ErrorBox.h"
#include "app/widgets/PlainText.h"
#include "exchange/CrcPresets.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Paints a cell's text cut to its width by the characters' own advances, summed, in one
// pass: the style would lay the whole text out to measure it, again to elide it and again
// to draw it, on every paint, and that was most of what a shown log cost while a device
// streams. The style still paints the cell's background, selection and focus.
class TLogCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The style draws the cell with its text taken out, then the fitted text is drawn on top in
    // the colour the cell's state asks for.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        // The same space Qt's common style leaves beside an item's text: the focus frame's margin
        // and one pixel.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect area = item.rect.adjusted(margin, 0, -margin, 0);
        // Has to come before the text is cleared, since it reads item.text.
        const QString text = Fitted(item.text, item.font, area.width());
        item.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
        if (text.isEmpty())
            return;
        // A disabled cell wins over the active state, and a window without focus gets the inactive
        // colours, so text and selection stay in step with the background the style has drawn.
        const QPalette::ColorGroup group =
            !(item.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (item.state & QStyle::State_Active) ? QPalette::Normal
                                                  : QPalette::Inactive;
        // The view uses one painter for many cells, so the font and pen set here must not leak
        // into the next.
        painter->save();
        painter->setFont(item.font);
        painter->setPen(item.palette.color(group, (item.state & QStyle::State_Selected)
                                                      ? QPalette::HighlightedText
                                                      : QPalette::Text));
        // displayAlignment was filled by initStyleOption from the model, so the count and time
        // columns stay right-aligned.
        painter->drawText(area, static_cast<int>(item.displayAlignment) | Qt::TextSingleLine, text);
        painter->restore();
    }

private:
    // The text as it is when it fits, else its longest head that fits with an ellipsis.
    QString Fitted(const QString& text, const QFont& font, int room) const {
        // The widths are measured once and kept until a cell comes with another font. The cache is
        // mutable because paint is const.
        if (!measured_ || font != font_) {
            font_ = font;
            const QFontMetricsF metrics(font_);
            for (int c = 0; c < 256; ++c)
                advances_[c] = metrics.horizontalAdvance(QChar(c));
            ellipsis_ = metrics.horizontalAdvance(ELLIPSIS);
            measured_ = true;
        }
        // Cells hold Latin-1 only; anything else counts as wide as the ellipsis.
        const auto advance = [this](QChar c) {
            return c.unicode() < 256 ? advances_[c.unicode()] : ellipsis_;
        };
        qreal width = 0;
        qsizetype fitting = -1; // the longest head that leaves room for the ellipsis
        // With characters and the ellipsis 10 wide and room for 45, "ABCDEF" passes 35 at index 3,
        // so fitting becomes 3, and passes 45 at index 4, which returns "ABC" and the ellipsis, 40
        // wide. "ABCD" is 40 wide and comes back whole. The loop ends at the first character
        // beyond the room, so a long text costs no more than its visible part. Where not even the
        // ellipsis fits, it is still returned alone.
        for (qsizetype at = 0; at < text.size(); ++at) {
            width += advance(text[at]);
            if (fitting < 0 && width > room - ellipsis_)
                fitting = at;
            if (width > room)
                return text.left(std::max<qsizetype>(fitting, 0)) + ELLIPSIS;
        }
        return text;
    }

    static constexpr QChar ELLIPSIS{0x2026};
    mutable bool measured_ = false;
    mutable QFont font_;
    mutable qreal advances_[256] = {};
    mutable qreal ellipsis_ = 0;
};

} // namespace

TTrafficPane::TTrafficPane(TUserSettings& settings, TTraffic& traffic, QWidget* parent)
    : QDockWidget(QStringLiteral("Traffic log"), parent), settings_(settings), traffic_(traffic) {
    // QMainWindow finds a dock in its saved state by object name, so a changed name would lose the
    // dock's stored place.
    setObjectName(QStringLiteral("TrafficPane"));
    // Closed only through its toggle, so that button always tells the truth.
    setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    // Comes before the connections below, which need the buttons it makes.
    BuildControls();

    // The window places it (in its status bar), which takes it over.
    ToggleButton = new QToolButton(this);
    ToggleButton->setObjectName(QStringLiteral("TrafficLogToggle"));
    // A dock's own toggle action works only on a dock with a close button; this one has none.
    // Short, so the status bar's hint keeps its room; the tool tip says it in full.
    auto* show = new QAction(QStringLiteral("Log"), this);
    show->setToolTip(QStringLiteral("Show or hide the traffic log"));
    show->setCheckable(true);
    show->setChecked(settings_.TrafficLogShown());
    ToggleButton->setDefaultAction(show);
    ToggleButton->setAccessibleName(QStringLiteral("Show traffic log"));
    ToggleButton->setAutoRaise(true);
    // triggered comes from the user's action and not from setChecked, so restoring the stored
    // state above does not write it back.
    connect(show, &QAction::triggered, this, [this](bool shown) {
        setVisible(shown);
        settings_.SetTrafficLogShown(shown);
    });
    setVisible(show->isChecked());

    connect(Model(), &TTrafficLogModel::DroppedChanged, this, &TTrafficPane::ShowDropped);
    connect(&traffic_, &TTraffic::CaptureChanged, this, &TTrafficPane::ShowCaptureState);
    connect(&traffic_, &TTraffic::CaptureFailed, this,
            [this](const QString& message) { ShowErrorBox(this, message); });

    // The button follows the sender's own signal, so it is also right when Esc or a closed port
    // ends the repeating. setChecked does not emit clicked, so this does not call back into the
    // handler below.
    connect(&traffic_.Repeat(), &TRepeatSender::RunningChanged, this, [this](bool running) {
        RepeatButton->setChecked(running);
        RepeatButton->setText(running ? QStringLiteral("Stop") : QStringLiteral("Repeat"));
        ShowEscapeState();
    });
    // The button has already changed when clicked arrives: checked is the new state, so true asks
    // for a start.
    connect(RepeatButton, &QPushButton::clicked, this, [this](bool checked) {
        if (checked)
            traffic_.StartRepeat(IntervalBox->value());
        else
            traffic_.StopRepeat();
    });
    // Esc stops repeated sending and a run of the list from anywhere in the window;
    // otherwise it is left alone.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), parent ? parent : this);
    escape_->setContext(Qt::WindowShortcut);
    // Enabled by ShowEscapeState as long as something sends; an enabled shortcut would take the
    // key from dialogs and editors in the window.
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, this, [this] { traffic_.StopSending(); });

    connect(&traffic_.RunAll(), &TRunAll::RunningChanged, this, [this](bool running) {
        RunAllButton->setChecked(running);
        RunAllButton->setText(running ? QStringLiteral("Stop run") : QStringLiteral("Run all"));
        ShowEscapeState();
    });
    connect(RunAllButton, &QPushButton::clicked, this, &TTrafficPane::RunAllButtonClick);
    auto* runKey = new QShortcut(QKeySequence(Qt::Key_F5), parent ? parent : this);
    runKey->setContext(Qt::WindowShortcut);
    connect(runKey, &QShortcut::activated, this, [this] {
        // F5 starts a run and does not stop one: pressed during a run, it does nothing.
        if (!traffic_.RunAll().Running())
            StartRunAll();
    });
}

TTrafficLogModel* TTrafficPane::Model() const {
    return traffic_.Model();
}

void TTrafficPane::ShowEscapeState() {
    // Both are asked each time, because one may end while the other still goes on.
    escape_->setEnabled(traffic_.Repeat().Running() || traffic_.RunAll().Running());
}

void TTrafficPane::RunAllButtonClick(bool checked) {
    // A click that leaves the button unchecked came while it showed a run, so it means stop.
    if (!checked) {
        traffic_.StopRun();
        return;
    }
    RunAllButton->setChecked(false); // checked once the run has really started
    StartRunAll();
}

void TTrafficPane::StartRunAll() {
    // The boxes are read once, here, and changing them during a run does not touch that run.
    // AddCrc is not set, because TTraffic::StartRunAll takes it from the sender.
    TRunAll::TChoice choice;
    choice.Timeout = std::chrono::milliseconds(TimeoutBox->value());
    choice.Gap = std::chrono::milliseconds(GapBox->value());
    choice.StopOnFailure = StopOnFailureBox->isChecked();
    // The cast cannot meet a negative number, as the box starts at 1.
    choice.Repeat = static_cast<std::size_t>(RoundsBox->value());
    // Starting raises an exception when a row does not read, so the call goes through Guard. The
    // button then stays unchecked, since no RunningChanged has come.
    Guard(this, [&] { traffic_.StartRunAll(choice); });
}

void TTrafficPane::BuildRunAllControls(QWidget* body, QBoxLayout* stack) {
    auto* row = new QHBoxLayout;
    stack->addLayout(row);
    RunAllButton = new QPushButton(QStringLiteral("Run all"), body);
    RunAllButton->setObjectName(QStringLiteral("RunAllButton"));
    RunAllButton->setCheckable(true);
    RunAllButton->setToolTip(
        QStringLiteral("Send every row in turn and check its reply against the one expected "
                       "after => (F5); Esc stops"));
    StopOnFailureBox = new QCheckBox(QStringLiteral("Stop at first failure"), body);
    StopOnFailureBox->setObjectName(QStringLiteral("StopOnFailureBox"));
    auto* roundsLabel = new QLabel(QStringLiteral("Rounds"), body);
    RoundsBox = new QSpinBox(body);
    RoundsBox->setObjectName(QStringLiteral("RoundsBox"));
    RoundsBox->setAccessibleName(QStringLiteral("Rounds of the list"));
    // Setting the range lifts the box's initial 0 to 1, so a run goes through the list once unless
    // the user asks for more. Neither this box nor the stop box is filled from the settings.
    RoundsBox->setRange(1, 100000);
    roundsLabel->setBuddy(RoundsBox);
    auto* timeoutLabel = new QLabel(QStringLiteral("Time-out"), body);
    TimeoutBox = new QSpinBox(body);
    TimeoutBox->setObjectName(QStringLiteral("TimeoutBox"));
    TimeoutBox->setAccessibleName(QStringLiteral("Reply time-out"));
    TimeoutBox->setRange(1, 3600000);
    TimeoutBox->setSuffix(QStringLiteral(" ms"));
    // The range has to be set first: a spin box ends at 99 by default, and a stored 1000 would be
    // cut to that. The connection comes after the value, so loading it does not store it again.
    TimeoutBox->setValue(settings_.RunTimeoutMs());
    timeoutLabel->setBuddy(TimeoutBox);
    connect(TimeoutBox, &QSpinBox::valueChanged, this,
            [this](int ms) { settings_.SetRunTimeoutMs(ms); });
    auto* gapLabel = new QLabel(QStringLiteral("Gap"), body);
    GapBox = new QSpinBox(body);
    GapBox->setObjectName(QStringLiteral("GapBox"));
    GapBox->setAccessibleName(QStringLiteral("Quiet gap that ends a reply"));
    GapBox->setToolTip(
        QStringLiteral("A reply no expectation has decided is over once the line has been "
                       "quiet this long"));
    // From a millisecond to a minute. The gap is measured against silence on the line, whereas the
    // time-out box allows up to an hour.
    GapBox->setRange(1, 60000);
    GapBox->setSuffix(QStringLiteral(" ms"));
    GapBox->setValue(settings_.RunGapMs());
    gapLabel->setBuddy(GapBox);
    connect(GapBox, &QSpinBox::valueChanged, this, [this](int ms) { settings_.SetRunGapMs(ms); });
    ReportButton = new QPushButton(QStringLiteral("Save report..."), body);
    ReportButton->setObjectName(QStringLiteral("ReportButton"));
    connect(ReportButton, &QPushButton::clicked, this, &TTrafficPane::ReportButtonClick);
    // The order of this list is the order on screen, from left to right.
    for (QWidget* widget :
         std::initializer_list<QWidget*>{RunAllButton, StopOnFailureBox, roundsLabel, RoundsBox,
                                         timeoutLabel, TimeoutBox, gapLabel, GapBox, ReportButton})
        row->addWidget(widget);
    row->addStretch(1);
}

void TTrafficPane::ReportButtonClick() {
    static const QString junit = QStringLiteral("JUnit XML (*.xml)");
    QString filter;
    // The dialog writes the filter the user picked into filter, which is compared with junit
    // below, so both have to be the same string.
    const QString name = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save the run's report"), QString(),
        junit + QStringLiteral(";;Tab-separated text (*.tsv *.txt)"), &filter);
    // The name's own extension says the format; the filter only when it has neither.
    const bool xml = name.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive);
    const bool tsv = name.endsWith(QStringLiteral(".tsv"), Qt::CaseInsensitive);
    // "run.tsv" gives text even under the JUnit filter, and "run" follows the filter. So does
    // "run.txt", since .txt is not one of the two extensions looked at. An empty name means the
    // dialog was cancelled.
    if (!name.isEmpty())
        Guard(this, [&] { traffic_.RunAll().SaveReport(name, xml || (!tsv && filter == junit)); });
}

TTrafficPane::~TTrafficPane() = default;

void TTrafficPane::BuildControls() {
    auto* body = new QWidget(this);
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(2, 2, 2, 2);
    stack->setSpacing(2);
    auto* row = new QHBoxLayout;
    stack->addLayout(row);

    auto* crcLabel = new QLabel(QStringLiteral("CRC:"), body);
    CrcBox = new QComboBox(body);
    CrcBox->setObjectName(QStringLiteral("CrcBox"));
    CrcBox->setAccessibleName(QStringLiteral("CRC preset"));
    // The box is filled and set before it is connected. The first item added becomes the current
    // one, and with the connection in place that would overwrite the remembered preset with the
    // first in the list.
    for (const auto& preset : CrcPresets::All())
        CrcBox->addItem(QString::fromStdString(preset.Name()));
    CrcBox->setCurrentText(QString::fromStdString(traffic_.CrcPreset().Name()));
    crcLabel->setBuddy(CrcBox);
    connect(CrcBox, &QComboBox::currentTextChanged, this,
            [this](const QString& name) { traffic_.ChooseCrcPreset(name); });

    auto* everyLabel = new QLabel(QStringLiteral("Every"), body);
    IntervalBox = new QSpinBox(body);
    IntervalBox->setObjectName(QStringLiteral("IntervalBox"));
    IntervalBox->setAccessibleName(QStringLiteral("Repeat period"));
    // From a millisecond to an hour. A new value is stored at once, but repeating takes its period
    // when the button is pressed, so it counts from the next start.
    IntervalBox->setRange(1, 3600000);
    IntervalBox->setSuffix(QStringLiteral(" ms"));
    IntervalBox->setValue(settings_.RepeatIntervalMs());
    everyLabel->setBuddy(IntervalBox);
    connect(IntervalBox, &QSpinBox::valueChanged, this,
            [this](int ms) { settings_.SetRepeatIntervalMs(ms); });

    RepeatButton = new QPushButton(QStringLiteral("Repeat"), body);
    RepeatButton->setObjectName(QStringLiteral("RepeatButton"));
    RepeatButton->setCheckable(true);
    RepeatButton->setToolTip(QStringLiteral("Send the command box every period; Esc stops"));
    SaveButton = new QPushButton(QStringLiteral("Save log..."), body);
    SaveButton->setObjectName(QStringLiteral("SaveLogButton"));
    connect(SaveButton, &QPushButton::clicked, this, &TTrafficPane::SaveButtonClick);
    CaptureButton = new QPushButton(QStringLiteral("Capture..."), body);
    CaptureButton->setObjectName(QStringLiteral("CaptureButton"));
    CaptureButton->setCheckable(true);
    connect(CaptureButton, &QPushButton::clicked, this, &TTrafficPane::CaptureButtonClick);
    ClearButton = new QPushButton(QStringLiteral("Clear"), body);
    ClearButton->setObjectName(QStringLiteral("ClearLogButton"));
    // Goes straight to the model, so a capture under way keeps its file and the lines already in
    // it.
    connect(ClearButton, &QPushButton::clicked, Model(), &TTrafficLogModel::Clear);
    DroppedLabel = new QLabel(body);
    DroppedLabel->setObjectName(QStringLiteral("DroppedLabel"));

    for (QWidget* widget :
         std::initializer_list<QWidget*>{crcLabel, CrcBox, everyLabel, IntervalBox, RepeatButton,
                                         SaveButton, CaptureButton, ClearButton})
        row->addWidget(widget);
    // The stretch takes up the spare width and pushes the dropped-lines label to the right edge.
    row->addStretch(1);
    row->addWidget(DroppedLabel);
    BuildRunAllControls(body, stack);

    View = new QTableView(body);
    View->setObjectName(QStringLiteral("TrafficLogView"));
    View->setAccessibleName(QStringLiteral("Traffic log"));
    View->setModel(Model());
    // A view does not take over its delegate, so the view is made its parent to have it deleted
    // with it.
    View->setItemDelegate(new TLogCellDelegate(View));
    View->setWordWrap(false);
    View->setShowGrid(false);
    View->setSelectionBehavior(QAbstractItemView::SelectRows);
    View->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every row the same height and no row header: a million rows cost nothing to lay out.
    View->verticalHeader()->setVisible(false);
    View->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One height taken from the font, with two pixels to spare, so no row has to be measured by
    // its contents.
    View->verticalHeader()->setDefaultSectionSize(View->fontMetrics().height() + 2);
    View->horizontalHeader()->setStretchLastSection(false);
    const int digit = View->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // In widths of the digit 0, one entry per column: at 8 pixels a digit the first column gets 14
    // * 8 = 112 pixels, or more if its heading needs it. The loop runs to COLUMN_COUNT, so a new
    // column needs its entry here or the loop reads past the array.
    const int widths[] = {14, 10, 6, 48, 14, 10, 6};
    // Never narrower than the heading, so that "Since send (ms)" is read whole.
    for (int column = 0; column < FrameLog::COLUMN_COUNT; ++column)
        View->setColumnWidth(column, std::max(widths[column] * digit,
                                              View->horizontalHeader()->sectionSizeHint(column)));
    stack->addWidget(View, 1);

    // Follow the newest line while the view is at the end; stay put while the user reads.
    // Followed through the scroll bar's range, so that a pane shown after lines came in
    // while it was hidden, or made taller, still ends at the newest line.
    QScrollBar* bar = View->verticalScrollBar();
    // At value 100 of 100 the view is following. New rows raise the maximum to 120 and leave the
    // value alone, so following_ is still true when rangeChanged moves the bar to 120. A user who
    // scrolls to 90 turns it off, and reaching the end again turns it on.
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { following_ = value == bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (following_)
            bar->setValue(maximum);
    });
    setWidget(body);
    // Starts the label empty; later changes come through DroppedChanged, which Clear also sends,
    // with 0.
    ShowDropped(0);
}

void TTrafficPane::ShowDropped(quint64 dropped) {
    DroppedLabel->setText(dropped == 0 ? QString()
                                       : QStringLiteral("%1 older lines dropped").arg(dropped));
}

void TTrafficPane::SaveButtonClick() {
    const QString name =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save traffic log"), QString(),
                                     QStringLiteral("Tab-separated text (*.tsv *.txt)"));
    // A cancelled dialog gives an empty name and nothing is written.
    if (!name.isEmpty())
        Guard(this, [&] { traffic_.SaveLog(name); });
}

void TTrafficPane::CaptureButtonClick(bool checked) {
    // Stopping also writes a block still waiting for its reply's end, which TTraffic::StopCapture
    // sees to.
    if (!checked) {
        traffic_.StopCapture();
        return;
    }
    const QString name =
        QFileDialog::getSaveFileName(this, QStringLiteral("Capture traffic to"), QString(),
                                     QStringLiteral("Tab-separated text (*.tsv *.txt)"));
    if (name.isEmpty()) {
        // The click has already checked the button, so after a cancelled dialog it has to be set
        // back to the real state.
        ShowCaptureState();
        return;
    }
    // If the file cannot be opened, StartCapture still sends CaptureChanged before the exception
    // goes on, and that unchecks the button.
    Guard(this, [&] { traffic_.StartCapture(name); });
}

void TTrafficPane::ShowCaptureState() {
    // Asks the capture itself instead of trusting the button, so a start, a stop, a cancelled
    // dialog and a failed write can all end here. setChecked does not emit clicked, so no capture
    // is started or stopped by it.
    const bool active = traffic_.Capture().Active();
    CaptureButton->setChecked(active);
    CaptureButton->setText(active ? QStringLiteral("Stop capture") : QStringLiteral("Capture..."));
    CaptureButton->setToolTip(active ? PlainTip(traffic_.Capture().FileName()) : QString());
}
