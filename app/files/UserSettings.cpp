/*
 * Keeps the window's choices in an INI file through one QSettings object, under keys of the form
 * "group/name". Stored values are read through Value with a fallback for a missing key; numbers
 * and names from a fixed list are also checked, so an unusable entry gives a default instead. The
 * setters store what they are given unchecked and end in SetValue, which brings the file up to
 * date.
 */
#include "app/files/UserSettings.h"

#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

TUserSettings::TUserSettings(const QString& fileName)
    : settings_(std::make_unique<QSettings>(fileName, QSettings::IniFormat)) {}

// Deleting the QSettings object needs its complete type, which this file includes.
TUserSettings::~TUserSettings() = default;

QString TUserSettings::DefaultFileName() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/keldora/keldora.conf");
}

QString TUserSettings::FileName() const {
    return settings_->fileName();
}

bool TUserSettings::TrafficLogShown() const {
    return Value("frames/logShown", false).toBool();
}

void TUserSettings::SetTrafficLogShown(bool shown) {
    SetValue("frames/logShown", shown);
}

QString TUserSettings::CrcPresetName() const {
    return Value("frames/crcPreset", QString()).toString();
}

void TUserSettings::SetCrcPresetName(const QString& name) {
    SetValue("frames/crcPreset", name);
}

// Falls back when the entry is missing, is not a number, or is zero or negative: with fallback
// 1000, "250" gives 250, while "0" and "abc" give 1000. A zero passed to one of the setters
// therefore reads back as the fallback.
int TUserSettings::PositiveMs(const char* key, int fallback) const {
    bool ok = false;
    const int ms = Value(key, fallback).toInt(&ok);
    return ok && ms > 0 ? ms : fallback;
}

int TUserSettings::RepeatIntervalMs() const {
    return PositiveMs("frames/repeatIntervalMs", 1000);
}

void TUserSettings::SetRepeatIntervalMs(int ms) {
    SetValue("frames/repeatIntervalMs", ms);
}

int TUserSettings::RunTimeoutMs() const {
    return PositiveMs("frames/runTimeoutMs", 1000);
}

void TUserSettings::SetRunTimeoutMs(int ms) {
    SetValue("frames/runTimeoutMs", ms);
}

int TUserSettings::RunGapMs() const {
    return PositiveMs("frames/runGapMs", 100);
}

void TUserSettings::SetRunGapMs(int ms) {
    SetValue("frames/runGapMs", ms);
}

namespace {

// A name's position in these lists is the numeric value of its enumerator: reading casts the index
// to the enum, writing indexes with it. The order must follow the enums, and a changed name makes
// entries already stored under the old one read as the fallback.
const QStringList ParityNames = {"none", "odd", "even", "mark", "space"};
const QStringList StopBitsNames = {"1", "1.5", "2"};
const QStringList FlowNames = {"none", "rts-cts", "xon-xoff"};

// The index of a stored name in its list, or fallback when it is not one of them.
int IndexOf(const QStringList& names, const QVariant& value, int fallback) {
    // A missing key arrives as an invalid QVariant, whose text is empty and matches no name, so it
    // takes the fallback too.
    const int index = static_cast<int>(names.indexOf(value.toString()));
    return index < 0 ? fallback : index;
}

} // namespace

TLineSettings TUserSettings::LineSettings() const {
    TLineSettings s;
    bool ok = false;
    const uint baud = Value("line/baudRate", s.BaudRate).toUInt(&ok);
    // A rate no driver takes would have the whole setting refused: the default instead.
    if (ok && BaudRateAccepted(baud))
        s.BaudRate = baud;
    // The file holds the number of bits, ByteSize that number less 5: 7 is kept as 2. A missing
    // entry counts as 8 bits, while one outside 5 to 8 leaves the value TLineSettings starts with.
    const int dataBits = Value("line/dataBits", 8).toInt(&ok);
    if (ok && dataBits >= 5 && dataBits <= 8)
        s.ByteSize = static_cast<TByteSize>(dataBits - 5);
    // Fallback 0 picks the first name of each list: no parity, one stop bit, no flow control.
    s.Parity = static_cast<TParity>(IndexOf(ParityNames, Value("line/parity", {}), 0));
    s.StopBits = static_cast<TStopBits>(IndexOf(StopBitsNames, Value("line/stopBits", {}), 0));
    s.Flow = static_cast<TFlowControl>(IndexOf(FlowNames, Value("line/flowControl", {}), 0));
    s.Dtr = Value("line/dtr", false).toBool();
    s.Rts = Value("line/rts", false).toBool();
    return s;
}

void TUserSettings::SetLineSettings(const TLineSettings& s) {
    // These values go straight to QSettings without a sync; the closing SetValue then writes the
    // whole group to the file in one go, so it has to stay last.
    settings_->setValue(QStringLiteral("line/baudRate"), s.BaudRate);
    settings_->setValue(QStringLiteral("line/dataBits"), static_cast<int>(s.ByteSize) + 5);
    settings_->setValue(QStringLiteral("line/parity"), ParityNames[static_cast<int>(s.Parity)]);
    settings_->setValue(QStringLiteral("line/stopBits"),
                        StopBitsNames[static_cast<int>(s.StopBits)]);
    settings_->setValue(QStringLiteral("line/flowControl"), FlowNames[static_cast<int>(s.Flow)]);
    settings_->setValue(QStringLiteral("line/dtr"), s.Dtr);
    SetValue("line/rts", s.Rts);
}

QString TUserSettings::LastPort() const {
    return Value("port/last", QString()).toString();
}

QString TUserSettings::LastPortIdentity() const {
    return Value("port/lastIdentity", QString()).toString();
}

// Each entry is written only when it differs, which spares a file sync when the same port is used
// again. A missing entry compares as empty, so storing an empty text over it writes nothing.
void TUserSettings::SetLastPort(const QString& name, const QString& identity) {
    if (LastPort() != name)
        SetValue("port/last", name);
    if (LastPortIdentity() != identity)
        SetValue("port/lastIdentity", identity);
}

bool TUserSettings::ReopenOnReturn() const {
    return Value("port/reopenOnReturn", true).toBool();
}

void TUserSettings::SetReopenOnReturn(bool reopen) {
    SetValue("port/reopenOnReturn", reopen);
}

QVariant TUserSettings::Value(const char* key, const QVariant& fallback) const {
    return settings_->value(QString::fromLatin1(key), fallback);
}

void TUserSettings::SetValue(const char* key, const QVariant& value) {
    settings_->setValue(QString::fromLatin1(key), value);
    // Written at once, so a crash or a killed session loses nothing already chosen.
    settings_->sync();
}
