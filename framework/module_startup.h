// Former name of framework/module_texts.h, kept while a few files still include it.
#pragma once

#include "framework/module_texts.h"
