#pragma once

// The session's signature input mode (ZVManager::signWithPad: 0 mouse, 1 pad)
// as the merchant changes it. A trade keeps the mode it started with: a change
// made while a trade is under way takes effect at the next one, as the
// settings dialog tells the merchant ("交易中，下次交易生效"); acting at once
// would judge pad strokes already on the sign page by the mouse rules.
class SignMode
{
public:
    // Takes mode at once when no trade is in progress, otherwise keeps it for
    // the next trade. True when it took effect at once.
    static bool choose(int mode);
    // A trade starts: the mode chosen during the last one applies from now.
    static void tradeStarting();
    // The mode the next trade will sign with.
    static int chosen();
    // A mode chosen during a trade that has not taken effect yet.
    static bool isPending() { return s_pending >= 0; }

private:
    inline static int s_pending = -1;
};
