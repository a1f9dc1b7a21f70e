// What the other subsystems may use of the sequence and alignment files.
#pragma once

#include "files/input-files.h"
#include "files/phred.h"
#include "files/contig-store.h"
