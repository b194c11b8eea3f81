// placeholder: this run-time library is still to be written
