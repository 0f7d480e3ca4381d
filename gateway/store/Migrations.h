#pragma once

#include <store/Database.h>

#include <QString>

#include <optional>

// The schema, created and upgraded by numbered migrations. Each migration runs
// in its own transaction and leaves a row in schema_version; a database made
// by a newer ncsmsd (a version this build does not know) is refused.
namespace gw::sql {

int latestSchemaVersion();
std::optional<QString> migrate(Database& db);

}  // namespace gw::sql
