// placeholder: this module is still to be written
