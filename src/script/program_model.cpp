/*
 * Makes, empties and frees the model as one block of zeroed pages, without running a constructor
 * or destructor. The database is a separate object, so it is released first, while its pointer can
 * still be read.
 */
#include "script/program_model.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "platform/platform.h"
#include "script/dbc_load.h"

namespace kaprel {

static_assert(std::is_trivially_copyable_v<ProgramModel> && std::is_aggregate_v<ProgramModel>,
              "zeroed storage must be a valid empty model");

// Zeroed pages from the system: the tables cost nothing until a script fills them.
ProgramModelPtr NewProgramModel() {
  auto* model = static_cast<ProgramModel*>(platform::AllocateZeroedBlock(sizeof(ProgramModel)));
  if (model == nullptr) throw std::bad_alloc();
  model->currentRow = 1;
  return ProgramModelPtr(model);
}

void ClearProgramModel(ProgramModel& model) {
  DatabaseDeleter()(model.database);
  // Wipes the database pointer too, so that deleting the model later cannot release the same
  // database twice.
  std::memset(static_cast<void*>(&model), 0, sizeof model);
  model.currentRow = 1;
}

void ProgramModelDeleter::operator()(ProgramModel* model) const {
  DatabaseDeleter()(model->database);
  platform::ReleaseZeroedBlock(model, sizeof(ProgramModel));
}

}  // namespace kaprel
