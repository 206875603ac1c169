#pragma once

#include <QStringView>

class ChatSink;
struct SessionState;

// Carries out one event line from the gateway on `sink` (chat log, member
// list, caption) and updates the channel and the unique name in `state`.
// Unknown codes, missing fields and bad flags never fail: see the .cpp for
// what is skipped.
void handleEventLine(QStringView line, ChatSink &sink, SessionState &state);
