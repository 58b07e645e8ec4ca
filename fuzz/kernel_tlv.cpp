// The kernel's readers of card data: BER-TLV objects and templates, a record
// stored object by object as the kernel stores card records, and a DOL
// (from the card) filled from that store.
#include "DataStore.h"
#include "Dol.h"
#include "FuzzInput.h"
#include "Tlv.h"

#include <cstdlib>

using namespace emv;

namespace {

// This is a view over the QByteArray's bytes, not a copy, so it stays valid only while that array
// lives.
std::span<const std::uint8_t> span(const QByteArray &b)
{
    return {reinterpret_cast<const std::uint8_t *>(b.constData()), std::size_t(b.size())};
}

// It aborts unless the object's whole encoding lies inside data and its value lies inside its
// whole encoding.
void checkInside(const Tlv &t, std::span<const std::uint8_t> data)
{
    if (t.whole.data() < data.data() ||
        t.whole.data() + t.whole.size() > data.data() + data.size() ||
        t.value.data() < t.whole.data() ||
        t.value.data() + t.value.size() > t.whole.data() + t.whole.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    // The input is a DOL chunk with a two-byte length, followed by the record as all remaining
    // bytes. For example, 00 02 9F 02 followed by the record makes a two-byte DOL.
    const QByteArray dolBytes = in.chunk();
    const QByteArray recordBytes = in.rest();
    const std::span<const std::uint8_t> record = span(recordBytes);
    const std::span<const std::uint8_t> dol = span(dolBytes);

    DataStore store;
    TlvReader reader(record);
    Tlv t;
    while (reader.next(t)) {
        checkInside(t, record);
        Tlv found;
        if (findTag(record, t.tag, found))
            checkInside(found, record);
        if (!isTerminalOnlyTag(t.tag))
            store.set(t.tag, t.value);
        // Only one level of nesting is walked, and only when the template's value is itself well
        // formed.
        if (t.constructed && wellFormed(t.value)) {
            TlvReader inner(t.value);
            Tlv child;
            while (inner.next(child)) {
                checkInside(child, t.value);
                if (!isTerminalOnlyTag(child.tag))
                    store.set(child.tag, child.value);
            }
        }
    }
    Tlv single;
    // When parseSingle succeeds, the single object must span the whole record and no more.
    if (parseSingle(record, single) && (single.whole.size() != record.size()))
        std::abort();
    hasDuplicateTags(record);

    std::vector<DolEntry> entries;
    const bool parsed = parseDol(dol, entries);
    std::vector<std::uint8_t> dolData;
    // When DOL data is built, the DOL must also parse and stay within kMaxDolData. Its length must
    // equal the sum of the entry lengths, so entries of 2 and 4 bytes give 6.
    if (buildDolData(store, dol, dolData)) {
        if (!parsed || dolData.size() > kMaxDolData)
            std::abort();
        std::size_t expected = 0;
        for (const DolEntry &e : entries)
            expected += e.length;
        if (dolData.size() != expected)
            std::abort();
    }
    for (const DolEntry &e : entries)
        dolAsksFor(dol, e.tag);
    return 0;
}
