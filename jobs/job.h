// What the cartridge tasks share, whichever front end runs them: how a task
// reports (job_report.h), the device's start-up (job_start.h), transfers
// (job_transfer.h), output files (job_output_files.h) and the user's files
// (job_input_files.h).
#pragma once

#include "jobs/job_input_files.h"
#include "jobs/job_output_files.h"
#include "jobs/job_report.h"
#include "jobs/job_start.h"
#include "jobs/job_transfer.h"
