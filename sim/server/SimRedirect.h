#pragma once

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

// Addresses that lead elsewhere, as a download server's mirror or short link
// does: GET /moved/STATUS/HOPS/REST answers STATUS (301, 302, 303, 307, 308)
// with a relative Location /moved/STATUS/HOPS-1/REST, and at the last hop
// /REST, or TO/REST when the query names another origin with "to" (e.g.
// ?to=http://127.0.0.1:AUX). Served on both the HTTPS and the plain port.
namespace SimRedirect {
void serve(const httplib::Request &req, httplib::Response &res);
} // namespace SimRedirect
