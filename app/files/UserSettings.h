// The additions' settings, kept per user in $XDG_CONFIG_HOME/keldora/keldora.conf (never in
// "sys.ini"): read once when made, written at once when a value changes. One typed accessor
// pair per setting; nothing outside this class sees the storage.
#pragma once

#include "serial/LineSettings.h"

#include <QString>
#include <QVariant>
#include <memory>

class QSettings;

class TUserSettings {
public:
    // fileName: where the settings live; by default DefaultFileName().
    explicit TUserSettings(const QString& fileName = DefaultFileName());
    ~TUserSettings();
    TUserSettings(const TUserSettings&) = delete;
    TUserSettings& operator=(const TUserSettings&) = delete;

    static QString DefaultFileName();
    QString FileName() const;

    // The traffic log pane: shown or hidden (hidden until the user shows it).
    bool TrafficLogShown() const;
    void SetTrafficLogShown(bool shown);
    // The CRC preset's name for "Add CRC" and the reply check; empty for the default.
    QString CrcPresetName() const;
    void SetCrcPresetName(const QString& name);
    // The period of repeated sending, in ms.
    int RepeatIntervalMs() const;
    void SetRepeatIntervalMs(int ms);
    // How long "Run all" waits for each row's reply, in ms (1000 until set).
    int RunTimeoutMs() const;
    void SetRunTimeoutMs(int ms);
    // How long a reply "Run all" collects must be quiet to be over, in ms (100 until set).
    int RunGapMs() const;
    void SetRunGapMs(int ms);
    // The port's line settings; a value missing or unreadable reads as the window's own.
    TLineSettings LineSettings() const;
    void SetLineSettings(const TLineSettings& settings);
    // The last port opened successfully, as it was named; empty when none. With it, what
    // its device was (platform::PortIdentity), to tell at the next start whether the name
    // still leads to that device; empty when nothing stable told.
    QString LastPort() const;
    QString LastPortIdentity() const;
    void SetLastPort(const QString& name, const QString& identity);
    // Whether a lost port is opened again when its device returns (on unless turned off).
    bool ReopenOnReturn() const;
    void SetReopenOnReturn(bool reopen);

private:
    QVariant Value(const char* key, const QVariant& fallback) const;
    // A stored period in ms; fallback when missing, unreadable, zero or below.
    int PositiveMs(const char* key, int fallback) const;
    void SetValue(const char* key, const QVariant& value);

    std::unique_ptr<QSettings> settings_;
};
