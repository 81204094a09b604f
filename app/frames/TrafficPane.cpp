#include "app/frames/TrafficPane.h"

#include "app/ErrorBox.h"
#include "app/UserSettings.h"
#include "app/frames/TrafficLogModel.h"
#include "exchange/CrcPreset.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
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

// Hands the style only as much of a cell's text as the cell's width can show, and a few
// characters more so that the style still elides it: laying the text out is most of what
// a paint costs, and it grows with the text, not with the cell. Widths are the characters'
// own advances, summed; the spare characters cover what kerning takes back.
class TWidthBoundDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!measured_ || option->font != font_) {
            font_ = option->font;
            const QFontMetricsF metrics(font_);
            for (int c = 0; c < 256; ++c)
                advances_[c] = metrics.horizontalAdvance(QChar(c));
            other_ = metrics.horizontalAdvance(QChar(0x2026));
            measured_ = true;
        }
        constexpr qsizetype SPARE = 4;
        const QString& text = option->text;
        const qreal room = option->rect.width();
        qreal width = 0;
        qsizetype at = 0;
        for (; at < text.size() && width <= room; ++at) {
            const char16_t c = text[at].unicode();
            width += c < 256 ? advances_[c] : other_;
        }
        if (at + SPARE < text.size())
            option->text.truncate(at + SPARE);
    }

private:
    mutable bool measured_ = false;
    mutable QFont font_;
    mutable qreal advances_[256] = {};
    mutable qreal other_ = 0;
};

} // namespace

TTrafficPane::TTrafficPane(TUserSettings& settings, TCommandGrid& grid, QWidget* parent)
    : QDockWidget(QStringLiteral("Traffic log"), parent), settings_(settings),
      model_(new TTrafficLogModel(TTrafficLogModel::DEFAULT_BUDGET, this)), rows_(grid) {
    setObjectName(QStringLiteral("TrafficPane"));
    // Closed only through its toggle, so that button always tells the truth.
    setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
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
    connect(show, &QAction::triggered, this, [this](bool shown) {
        setVisible(shown);
        settings_.SetTrafficLogShown(shown);
    });
    setVisible(show->isChecked());

    connect(model_, &TTrafficLogModel::DroppedChanged, this, &TTrafficPane::ShowDropped);
    connect(model_, &TTrafficLogModel::FrameAdded, this, [this](const Frames::TFrame& frame) {
        Guard(this, [&] { capture_.Write(frame); });
        ShowCaptureState(); // a failed write has stopped the capture
    });

    connect(&repeat_, &TRepeatSender::RunningChanged, this, [this](bool running) {
        RepeatButton->setChecked(running);
        RepeatButton->setText(running ? QStringLiteral("Stop") : QStringLiteral("Repeat"));
        escape_->setEnabled(running);
    });
    connect(RepeatButton, &QPushButton::clicked, this, [this](bool checked) {
        if (checked)
            repeat_.Start(IntervalBox->value());
        else
            repeat_.Stop();
    });
    // Esc stops repeated sending from anywhere in the window; otherwise it is left alone.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), parent ? parent : this);
    escape_->setContext(Qt::WindowShortcut);
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, &repeat_, &TRepeatSender::Stop);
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
    for (const auto& preset : CrcPresets::All())
        CrcBox->addItem(QString::fromStdString(preset.Name()));
    CrcBox->setCurrentText(
        QString::fromStdString(CrcPresets::ByName(settings_.CrcPresetName().toStdString()).Name()));
    crcLabel->setBuddy(CrcBox);
    connect(CrcBox, &QComboBox::currentTextChanged, this,
            [this](const QString& name) { settings_.SetCrcPresetName(name); });

    auto* everyLabel = new QLabel(QStringLiteral("Every"), body);
    IntervalBox = new QSpinBox(body);
    IntervalBox->setObjectName(QStringLiteral("IntervalBox"));
    IntervalBox->setAccessibleName(QStringLiteral("Repeat period"));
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
    connect(ClearButton, &QPushButton::clicked, model_, &TTrafficLogModel::Clear);
    DroppedLabel = new QLabel(body);
    DroppedLabel->setObjectName(QStringLiteral("DroppedLabel"));

    for (QWidget* widget :
         std::initializer_list<QWidget*>{crcLabel, CrcBox, everyLabel, IntervalBox, RepeatButton,
                                         SaveButton, CaptureButton, ClearButton})
        row->addWidget(widget);
    row->addStretch(1);
    row->addWidget(DroppedLabel);

    View = new QTableView(body);
    View->setObjectName(QStringLiteral("TrafficLogView"));
    View->setAccessibleName(QStringLiteral("Traffic log"));
    View->setModel(model_);
    View->setItemDelegate(new TWidthBoundDelegate(View));
    View->setWordWrap(false);
    View->setShowGrid(false);
    View->setSelectionBehavior(QAbstractItemView::SelectRows);
    View->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every row the same height and no row header: a million rows cost nothing to lay out.
    View->verticalHeader()->setVisible(false);
    View->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    View->verticalHeader()->setDefaultSectionSize(View->fontMetrics().height() + 2);
    View->horizontalHeader()->setStretchLastSection(false);
    const int digit = View->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const int widths[] = {14, 10, 6, 48, 14, 10, 6};
    // Never narrower than the heading, so that "Since send (ms)" is read whole.
    for (int column = 0; column < Frames::COLUMN_COUNT; ++column)
        View->setColumnWidth(column, std::max(widths[column] * digit,
                                              View->horizontalHeader()->sectionSizeHint(column)));
    stack->addWidget(View, 1);

    // Follow the newest line while the view is at the end; stay put while the user reads.
    auto following = std::make_shared<bool>(true);
    connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this, [this, following] {
        const QScrollBar* bar = View->verticalScrollBar();
        *following = bar->value() == bar->maximum();
    });
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this, following] {
        if (*following && isVisible())
            View->scrollToBottom();
    });
    setWidget(body);
    ShowDropped(0);
}

const CrcPresets::TCrcPreset& TTrafficPane::CrcPreset() const {
    return CrcPresets::ByName(CrcBox->currentText().toStdString());
}

void TTrafficPane::Sent(const QByteArray& bytes, int row) {
    rows_.Sent(row);
    model_->AddSent(bytes);
}

void TTrafficPane::Received(const QByteArray& block) {
    model_->AddReceived(block, CrcPreset());
    rows_.Received(block);
}

void TTrafficPane::SaveLog(const QString& fileName) {
    model_->Flush();
    TTrafficCapture::SaveLog(model_->Log(), fileName);
}

void TTrafficPane::StartCapture(const QString& fileName) {
    try {
        capture_.Start(fileName);
    } catch (...) {
        ShowCaptureState();
        throw;
    }
    ShowCaptureState();
}

void TTrafficPane::StopCapture() {
    capture_.Stop();
    ShowCaptureState();
}

void TTrafficPane::ShowDropped(quint64 dropped) {
    DroppedLabel->setText(dropped == 0 ? QString()
                                       : QStringLiteral("%1 older lines dropped").arg(dropped));
}

void TTrafficPane::SaveButtonClick() {
    const QString name =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save traffic log"), QString(),
                                     QStringLiteral("Tab-separated text (*.tsv *.txt)"));
    if (!name.isEmpty())
        Guard(this, [&] { SaveLog(name); });
}

void TTrafficPane::CaptureButtonClick(bool checked) {
    if (!checked) {
        StopCapture();
        return;
    }
    const QString name =
        QFileDialog::getSaveFileName(this, QStringLiteral("Capture traffic to"), QString(),
                                     QStringLiteral("Tab-separated text (*.tsv *.txt)"));
    if (name.isEmpty()) {
        ShowCaptureState();
        return;
    }
    Guard(this, [&] { StartCapture(name); });
}

void TTrafficPane::ShowCaptureState() {
    const bool active = capture_.Active();
    CaptureButton->setChecked(active);
    CaptureButton->setText(active ? QStringLiteral("Stop capture") : QStringLiteral("Capture..."));
    CaptureButton->setToolTip(active ? capture_.FileName() : QString());
}
