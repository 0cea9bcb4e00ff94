/*
 * Stores the binding's service table by pointer, so it must outlive use.
 */
#include "gimbal/core/services.h"

const struct gimbal_services *gimbal_svc;

void gimbal_services_install(const struct gimbal_services *services)
{
	gimbal_svc = services;
}
