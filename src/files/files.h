// What the other subsystems may use of the sequence and alignment files.
#pragma once

#include "files/input-files.h"
#include "files/phred.h"
#include "files/contig-store.h"
#include "files/input-probe.h"
#include "files/sambam-file.h"
#include "files/block-files.h"
#include "files/input-probe.h"
#include "files/sambam-file.h"
#include "files/name-sorter.h"
#include "files/bgzf.h"
#include "files/sambam-writer.h"
#include "files/sambam-sort.h"
