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

QVariant TUserSettings::Value(const char* key, const QVariant& fallback) const {
    return settings_->value(QString::fromLatin1(key), fallback);
}

void TUserSettings::SetValue(const char* key, const QVariant& value) {
    settings_->setValue(QString::fromLatin1(key), value);
    // Written at once, so a crash or a killed session loses nothing already chosen.
    settings_->sync();
}
