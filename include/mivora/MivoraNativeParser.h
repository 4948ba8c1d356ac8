// MivoraNativeParser lives with MivoraParser: the same table, read with getValueForKey().
#pragma once

#include <mivora/MivoraParser.h>
