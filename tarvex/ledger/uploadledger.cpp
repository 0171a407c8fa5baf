#include "uploadledger.h"
