#include "SFSE/API.h"
