// The model table of the dictation browser test's program: the same code, with base.en's digest
// the one of the model the test writes (e2e/peers/whisperModel.mjs, written into the header at
// build time). Linked before the dictation library, it stands in for that library's own table
// file.
#include "e2e_model_digest.h"
#include "../../src/dictation/models.cpp"
