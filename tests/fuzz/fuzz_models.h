// The two program models the text fuzz targets feed: one emptied for every input, and one that
// lives across inputs so that its tables fill up.
#pragma once

#include "script/program_model.h"

namespace kaprel::fuzz {

struct Models {
  ProgramModelPtr fresh = NewProgramModel();
  ProgramModelPtr longLived = NewProgramModel();

  // The fresh model, emptied: a new allocation of its size is slow under the sanitizers.
  ProgramModel& Fresh() {
    ClearProgramModel(*fresh);
    return *fresh;
  }
};

}  // namespace kaprel::fuzz
