/*
 * Answers /moved/ addresses with a chain of redirects, each hop one lower in the path, until the
 * last hop points at REST on this server or on the origin given as "to".
 */
#include "SimRedirect.h"

#include <httplib.h>

#include <string>

void SimRedirect::serve(const httplib::Request &req, httplib::Response &res)
{
    // "/moved/" STATUS "/" HOPS "/" REST
    const std::string &path = req.path;
    // "/moved/" is 7 characters, so STATUS starts at index 7. For example, "/moved/302/2/a/b"
    // gives status 302, hops 2 and rest "/a/b". That is answered with Location "/moved/302/1/a/b".
    const size_t statusEnd = path.find('/', 7);
    const size_t hopsEnd =
        statusEnd == std::string::npos ? statusEnd : path.find('/', statusEnd + 1);
    if (hopsEnd == std::string::npos) {
        res.status = 404;
        return;
    }
    const int status = std::atoi(path.substr(7, statusEnd - 7).c_str());
    const int hops = std::atoi(path.substr(statusEnd + 1, hopsEnd - statusEnd - 1).c_str());
    const std::string rest = path.substr(hopsEnd); // starts with '/'
    // A STATUS or HOPS that is not a number reads as 0, which ends here in 404.
    if (status < 300 || status > 399 || hops < 1) {
        res.status = 404;
        return;
    }
    std::string location;
    if (hops > 1) {
        location = "/moved/" + std::to_string(status) + '/' + std::to_string(hops - 1) + rest;
        if (req.has_param("to"))
            location += "?to=" + req.get_param_value("to"); // an origin needs no escaping
    } else {
        location = req.get_param_value("to") + rest;
    }
    res.status = status;
    res.set_header("Location", location);
}
