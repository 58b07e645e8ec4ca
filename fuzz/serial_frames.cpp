// The serial reader's byte stream: cut into reads of the fuzzer's sizes,
// reassembled into frames, each loaded as the reply to a command the program
// sends and read field by field, as the port does with every reply.
#include "FuzzInput.h"
#include "MiraCodec.h"
#include "MiraCodecTable.h"
#include "MiraFrameSplitter.h"
#include "MiraReplyLayout.h"

#include <cstdlib>

namespace {

// The commands the program sends, by their keys.
struct Command
{
    quint8 command, sub;
};
constexpr Command kCommands[] = {{0x10, 0x00}, {0x10, 0x10}, {0x16, 0x30},
                                 {0x16, 0x40}, {0x40, 0x00}, {0x40, 0x10}};

const char *const kNames[] = {"PosId",    "PsamId",   "CardStatus",  "CardResult", "TrackBlock",
                              "PinBlock", "MacBlock", "TradeResult", "IccData",    "CardSeqNo",
                              "Mac",      "CmdID",    "Result"};

void readFields(const MiraCodec &codec, QByteArrayView frame)
{
    codec.replyResult();
    codec.replyPacketType();
    // A field lies inside the frame; only PosId is handed on as hex text.
    for (const char *name : kNames)
        if (codec.replyField(name).size() > 2 * frame.size())
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    const Command &command = kCommands[in.byte() % std::size(kCommands)];
    MiraCodec codec;
    codec.buildCommand(0x21, command.command, command.sub, 10);

    MiraFrameSplitter splitter;
    while (!in.atEnd()) {
        splitter.append(in.bytes(in.byte()));
        for (QByteArray frame = splitter.next(); !frame.isEmpty(); frame = splitter.next()) {
            if (frame.size() > MiraCodec::kMaxFrame || frame[0] != char(MiraCodec::kStartByte))
                std::abort();
            codec.loadReply(frame);
            if (codec.isCompleteReply())
                readFields(codec, frame);
            // The same bytes under every reply layout of the table.
            for (const MiraCodecTable::Row &row : MiraCodecTable::commandRows()) {
                for (const char *name : kNames)
                    MiraReplyLayout::field(row, frame, name);
                for (const char *name : row.names)
                    MiraReplyLayout::field(row, frame, name);
            }
        }
    }
    return 0;
}
