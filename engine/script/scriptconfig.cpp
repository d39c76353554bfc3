/*
 * Forwards script configuration lookups to two installed function pointers, answering null text or
 * key 0 while the matching pointer is null.
 */
#include "engine/script/scriptconfig.h"

namespace script {

namespace {
ConfigQueries s_Queries = {nullptr, nullptr};
}  // namespace

void SetConfigQueries(const ConfigQueries& queries) { s_Queries = queries; }

const char* ConfigText(const char* name) { return s_Queries.text ? s_Queries.text(name) : nullptr; }

u32 ConfigKey(const char* name) { return s_Queries.key ? s_Queries.key(name, nullptr) : 0; }

}  // namespace script
