#pragma once
// The words a run without a window puts beside the data it exports: the same notes the
// window writes, told from the session file instead of the sliders.
#include <QString>

#include "Session.h"

namespace mapcomponent {
class MapLayer;
}

namespace veltan {

// The note of an export of `layer`, the session's geography with its query applied.
QString sessionNote(const SessionFile& session, const mapcomponent::MapLayer& layer);

}  // namespace veltan
