#include "storage/schema.h"

namespace db {

Result<void> migrate(Connection& connection, bool /*boards_existed*/) {
    TRY(context(connection.execute_batch(
                    "INSERT INTO boards (name) SELECT 'My Board' WHERE NOT EXISTS (SELECT 1 FROM boards WHERE archived = 0)"),
        "failed to create default board"));
    return {};
}

}  // namespace db
