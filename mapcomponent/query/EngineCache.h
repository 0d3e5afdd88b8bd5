#pragma once
// One expression engine per attribute table, shared by every layer that filters that table,
// so that their memo and sorted columns are made once. The cache holds neither the table nor
// the engine: an engine lives as long as a layer holds it.
#include <memory>

#include "AttributeTable.h"
#include "Expression.h"

namespace mapcomponent {

std::shared_ptr<ExpressionEngine> engineFor(const std::shared_ptr<const AttributeTable>& table);

}  // namespace mapcomponent
