#include "service/Service.h"

int main(int argc, char** argv) { return service::ServiceMain({argv, argv + argc}); }
