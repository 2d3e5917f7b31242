// The control fan-out. A box has one set of controls: its first channel's
// processor describes them into the registry, and every other channel's
// processor, of the same class, has the same cells. Each channel's cells are
// collected once, when the channel is made, in the registry's order, so that a
// control message writes every channel by index and never walks a description.
#pragma once

#include "PdUI.h"
#include "dsp.h"
#include "t_ombra.h"

// Where each of the registry's cells comes in the first channel's
// description, into element_count positions (-1: none); one walk.
void fanout_positions(dsp* first, const PdUI& registry, int* positions);

// A new channel's cells, into element_count entries in the registry's order
// (null: none), from one walk of its own description.
void fanout_collect(dsp* processor, const PdUI& registry, const int* positions, float** cells);

// A new channel takes the box's control values.
void fanout_copy_values(const PdUI& registry, float* const* cells);

// A value just written to the registry's element e, the first channel's cell,
// goes to every other channel.
void fanout_write(const t_ombra* x, int element, float value);
