// Dictionaries, the dictionary stack and the current memory space.
#pragma once

#include "Operator.h"

PS_DECLARE_OPERATOR(DictOperator, "dict");
// begin beyond this depth of the dictionary stack is "dictstackoverflow",
// which clears the stacks as an exhausted budget does.
const int32_t kMaxDictionaryStack = 256;
PS_DECLARE_OPERATOR(BeginOperator, "begin");
PS_DECLARE_OPERATOR(EndOperator, "end");
PS_DECLARE_OPERATOR(DefOperator, "def");
PS_DECLARE_OPERATOR(StoreOperator, "store");
PS_DECLARE_OPERATOR(LoadOperator, "load");
PS_DECLARE_OPERATOR(WhereOperator, "where");
PS_DECLARE_OPERATOR(KnownOperator, "known");
PS_DECLARE_OPERATOR(UndefOperator, "undef");
PS_DECLARE_OPERATOR(CurrentdictOperator, "currentdict");
PS_DECLARE_OPERATOR(CleardictstackOperator, "cleardictstack");
PS_DECLARE_OPERATOR(CurrentglobalOperator, "currentglobal");
PS_DECLARE_OPERATOR(SetglobalOperator, "setglobal");
