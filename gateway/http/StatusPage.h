#pragma once

#include <http/Api.h>

#include <QStringView>

// The gateway's status page: its HTML, CSS and JavaScript live in the program
// as a Qt resource (status/), served at GET / and GET /static/<file>. The
// files hold no data; the page reads the API with the token its user types.
namespace gw::http {

// "/" and everything under "/static/": the page's own paths, answered without a token.
bool isStatusPagePath(QStringView path);

// The file, with its type and the headers that keep the page to its own
// scripts and styles; 404 for a file the page does not have, 405 for any
// method but GET.
Response statusPageResponse(const Request& request);

}  // namespace gw::http
