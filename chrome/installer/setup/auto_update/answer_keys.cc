// The build's answer keys, from the build setting VORN_ANSWER_KEYS (the
// generated header). This file defines nothing else: a test copy of the
// program links its own build of it, with other keys, in place of the
// library's.
#include "chrome/installer/setup/auto_update/answer_keys_config.h"
#include "chrome/installer/setup/auto_update/signed_answer.h"

namespace vorn {

namespace {

// One more entry than keys, so that a build without keys has an array too.
const AnswerKey kAnswerKeys[VORN_ANSWER_KEY_COUNT + 1] = {VORN_ANSWER_KEY_ENTRIES AnswerKey{}};

}  // namespace

AnswerKeyList BuiltInAnswerKeys() {
  return {kAnswerKeys, VORN_ANSWER_KEY_COUNT};
}

}  // namespace vorn
