/* tamrel16: the same serial port interface as tamrel32, built as its own library. */
#ifndef TAMREL16_H
#define TAMREL16_H

#include "tamrel32.h"

#endif /* TAMREL16_H */
