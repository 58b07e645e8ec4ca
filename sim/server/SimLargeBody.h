#pragma once

#include <QString>

namespace httplib {
struct Response;
} // namespace httplib

// Bodies that no download should take whole: under a folder "huge" a body that
// announces a terabyte, under "endless" a chunked body without a length that
// does not end (it stops after MaxBytes, so a client that never gives up
// cannot keep a server thread for ever). Any file name below either folder,
// e.g. /download/huge/MIRA2-setup.run or /img/endless/a.png.
namespace SimLargeBody {
inline constexpr qint64 AnnouncedBytes = 1LL << 40;
inline constexpr qint64 MaxBytes = 4LL << 30;
// True when path names such a body; res is then set up to send it.
bool serve(const QString &path, httplib::Response &res);
} // namespace SimLargeBody
