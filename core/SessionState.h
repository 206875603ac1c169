#pragma once

#include "core/Encodings.h"
#include "core/FloodRule.h"

#include <QString>

// The values the windows, the gateway client and the telnet console share.
// One object per chat session; everything runs on the UI thread.
struct SessionState
{
    QString username;   // account name, from the settings or Setup
    QString password;   // account password; also the telnet console's
    QString server;     // gateway address, from the settings or Setup
    QString uniqueName; // the user's name as the gateway reports it (2010)
    QString channel;    // the channel last entered (1007)
    bool alwaysOnTop = false;
    // File > Reconnect Automatically. The settings' default is on; a session
    // made without them (tests, tools) does not retry unless asked.
    bool reconnect = false;
    FloodRule flood; // the pacing of sent lines, from the settings

    // The chat log on disk and in the window, from the settings. A session
    // made without them writes no file.
    bool logToDisk = false;
    QString logFolder; // where the per-account folders go
    qsizetype logLines = DefaultLogLines;
    static constexpr qsizetype DefaultLogLines = 500000;
    static constexpr qsizetype LeastLogLines = 1000;
    bool notify = true; // alerts for whispers and mentions ("Notify")
    // The most bytes a sent line may have on the wire, CR LF not counted
    // ("Line Limit"): what PvPGN's default settings take.
    static constexpr int DefaultLineLimit = 200;
    static constexpr int MaxLineLimit = 254;
    int lineLimit = DefaultLineLimit;
    // What lines are sent in (a line it cannot carry goes in UTF-8) and the
    // code page a received line that is not UTF-8 is read with.
    Encoding encoding = Encoding::Windows1252;
    Encoding consoleEncoding = Encoding::Utf8; // the telnet console's terminal
};
