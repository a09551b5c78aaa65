#include "script/program_model.h"

namespace kaprel {

std::unique_ptr<ProgramModel> NewProgramModel() {
  auto model = std::make_unique<ProgramModel>();  // value-initialised: every table zero
  model->currentRow = 1;
  return model;
}

}  // namespace kaprel
