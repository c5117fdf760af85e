// The inputs of a talvo_run request, for the entries that read them (the
// run and the scan profile). Internal to the library.
#ifndef TALVO_RUN_RUN_INPUTS_H
#define TALVO_RUN_RUN_INPUTS_H

#include "run/marker.h"
#include "include/talvo.h"
#include "input/genotype_table.h"

namespace talvo {

// The caller's request as this library knows it: fields beyond its size are zero.
talvo_run_request known_request(const talvo_run_request& given);

// The files the request reads, with their identities, for the output checks.
RunContext request_inputs(const talvo_run_request& request);

// The individuals and genotypes of a PLINK fileset or a host's data, read and
// checked whole, the covariates and phenotype joined; stops with the
// readers' messages on bad input.
void read_request_inputs(const talvo_run_request& request, GenotypeData& data);

}  // namespace talvo

#endif
