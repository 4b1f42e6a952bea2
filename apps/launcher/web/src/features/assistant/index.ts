export { AiTab } from "./AiTab";
export { bridgeRequest, createBridgeEnvelope, malformedErr, networkErr, toApiResponse, NETWORK_ERROR_MESSAGE } from "./envelope";
export type { ApiError, ApiResponse, BridgeRequest, FetchLike } from "./envelope";
export { aiSettingsClient, createAISettingsClient } from "./client";
export type { AISettingsClient, ConfigureProviderInput } from "./client";
export { createBridgeConnectionResolver } from "./connection";
export { downloadJsonArtifact } from "./download";
export { useAISettings, useBridgeCall } from "./hooks";
export type { AdminStatus, EffectiveSettings, MutationResult, Organization } from "./schemas";
