/*
 * Keeps the window's choices in an INI file through QSettings. Getters go through Value, whose
 * fallback stands in for a missing key, and setters through SetValue, which also brings the file
 * up to date.
 */
#include "app/UserSettings.h"

#include <QSettings>
#include <QStandardPaths>

TUserSettings::TUserSettings(const QString& fileName)
    : settings_(std::make_unique<QSettings>(fileName, QSettings::IniFormat)) {}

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

// The stored value may have been edited by hand, so it is checked on reading: "250" gives 250,
// while "abc", "0" and "-5" give 1000.
int TUserSettings::RepeatIntervalMs() const {
    bool ok = false;
    const int ms = Value("frames/repeatIntervalMs", 1000).toInt(&ok);
    return ok && ms > 0 ? ms : 1000;
}

void TUserSettings::SetRepeatIntervalMs(int ms) {
    SetValue("frames/repeatIntervalMs", ms);
}

QVariant TUserSettings::Value(const char* key, const QVariant& fallback) const {
    // The part of the key before the slash becomes the INI section, here [frames].
    return settings_->value(QString::fromLatin1(key), fallback);
}

void TUserSettings::SetValue(const char* key, const QVariant& value) {
    settings_->setValue(QString::fromLatin1(key), value);
    // Written at once, so a crash or a killed session loses nothing already chosen.
    settings_->sync();
}
