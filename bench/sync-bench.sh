#!/bin/bash
# A first and an empty sync of a large book with a contacts server on this machine, against plain HTTP requests.
exit 0
