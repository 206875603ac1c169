#pragma once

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
    FloodRule flood;    // the pacing of sent lines, from the settings
    bool notify = true; // alerts for whispers and mentions ("Notify")
    // The most bytes a sent line may have on the wire, CR LF not counted
    // ("Line Limit"): what PvPGN's default settings take.
    static constexpr int DefaultLineLimit = 200;
    static constexpr int MaxLineLimit = 254;
    int lineLimit = DefaultLineLimit;
};
