// The settings file "sys.ini": three bare lines, the command file in use and the states of
// "Clear Received Buf Auto  " and "Add CRC" as "1" / "0".
#pragma once

#include <QByteArray>
#include <QString>

// Where "sys.ini" lives: beside the executable when that folder is writable or already
// holds one (portable installs, existing users), otherwise
// $XDG_CONFIG_HOME/keldora/sys.ini, whose folder this makes.
QString DefaultSysIniFileName();

// The same rule for a given executable folder and configuration folder; makes nothing.
QString SysIniFileNameFor(const QString& executableFolder, const QString& configFolder);

struct TSysIniLines {
    QString Line1; // the command file path, untrimmed
    QString Line2; // "Clear Received Buf Auto  "
    QString Line3; // "Add CRC"
};

// Reads the first three lines. A line ends at CR LF or at LF (a lone CR stays in the
// line); a missing line reads as empty; the rest of the file is ignored. Only the first
// 64 KiB of each line is kept and no more than three such lines are read, so a huge or
// binary file costs little. Raises EInOutError when the file cannot be opened or is not
// a regular file.
TSysIniLines ReadSysIniFile(const QString& sysIniFileName);

// The lines of sys.ini's bytes (at most what ReadSysIniFile reads of the file),
// read as ReadSysIniFile reads them.
TSysIniLines ParseSysIniFile(const QByteArray& bytes);

// True when the line, with every leading and trailing code 0 to 32 removed, is "1".
bool CountsAsChecked(const QString& line);
bool CountsAsChecked(const QByteArray& line);

// The full file written at close: the three values, each followed by CR LF.
QByteArray SysIniFileBytes(const QString& currentFileName, bool checkBox1, bool checkBox2);

// Writes SysIniFileBytes. Raises EInOutError.
void WriteSysIniFile(const QString& sysIniFileName, const QString& currentFileName, bool checkBox1,
                     bool checkBox2);

// The rewrite after "Save File": the path alone, with no line end. Raises EInOutError
// with the run-time library's text ("File access denied" for a read-only file).
void RewriteSysIniFileName(const QString& sysIniFileName, const QString& currentFileName);
