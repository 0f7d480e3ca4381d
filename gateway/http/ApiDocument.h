#pragma once

#include <http/Api.h>

#include <QStringView>

// The API's OpenAPI document (packaging/openapi/ncsmsd.yaml), carried in the
// program as a Qt resource and served at GET /v1/openapi.yaml without a
// token: it describes the routes, and holds no data.
namespace gw::http {

inline constexpr QStringView kApiDocumentPath = u"/v1/openapi.yaml";

// The document, as application/yaml; 405 for any method but GET.
Response apiDocumentResponse(const Request& request);

}  // namespace gw::http
